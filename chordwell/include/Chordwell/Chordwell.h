#pragma once

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyBackend.h>
#include <Chordwell/HotKeyFiledEditor.h>
#include <Chordwell/HotKeyFormatter.h>
#include <Chordwell/HotKeyMappingChangedSubject.h>
#include <Chordwell/Key.h>
#include <Chordwell/KeyCombo.h>
#include <Chordwell/ModifierFlags.h>
#include <Chordwell/Version.h>
