#pragma once

#include "base/rx/BehaviorRelay.h"
#include "base/rx/BehaviorSubject.h"
#include "base/rx/Disposable.h"
#include "base/rx/Observable.h"
#include "base/rx/PublishRelay.h"
#include "base/rx/PublishSubject.h"
#include "base/rx/Single.h"
