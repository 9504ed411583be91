// The Open and Save dialogs of program files.
#include "Kestrin.h"

void Kestrin::openProgramDialog() {}
void Kestrin::saveProgramDialog() {}
