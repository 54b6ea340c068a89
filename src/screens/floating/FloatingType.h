#pragma once

// What the floating window shows; subtitles with their translation is the only kind.
enum class FloatingType { translate };
