// Inside the ec200u package: the lifecycle object behind ModuleInit and its
// information monitor.
#pragma once

#include "modem/lifecycle.h"

namespace ec200u {

// The table of this model's lifecycle.
const modem::LifecycleModel& lifecycleModel();
// The package's lifecycle (lives as long as the process).
modem::Lifecycle& lifecycle();
// Body of the information monitor thread; returns when `stop` is closed.
void monitorEC200UInfo(modem::StopEvent stop);

}  // namespace ec200u
