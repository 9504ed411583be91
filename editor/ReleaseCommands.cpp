// The commands that run when the left button is released.
#include "Kestrin.h"

void Kestrin::handleGuiMouseUp() { guiCommand = commandNone; }
