// Between the signal watcher and the exit event.
#pragma once

namespace baseapp {

// Sets the exit flag, then closes the exit channel. Only the signal watcher calls it.
void MarkExit();

}  // namespace baseapp
