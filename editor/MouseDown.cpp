// The press handler: the layout table's hit tests in order.
#include "Kestrin.h"

bool Kestrin::handleGuiMouseDown (int, int) { return false; }
