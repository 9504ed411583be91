// Drags and auto-repeat of the pressed control.
#include "Kestrin.h"

void Kestrin::handleGuiMouseDrag (int, int) {}
bool Kestrin::handleGuiRepeat() { return false; }
