// The GNSS receiver of the service: opened once at start, closed at shut-down.
// Nothing in the service reads the position; other code calls Air530Z_GetPos2D.
#pragma once

namespace air530z {

// Opens the receiver: up to five attempts 1 s apart while its position lock cannot
// be created; a port that does not open ends the attempts at once. Gives up silently
// once the exit flag is set; logs a remaining failure and lets the start go on.
void ModuleInit();
// Closes the receiver; its error is of no use at shut-down and is ignored.
void ModuleExit();

}  // namespace air530z
