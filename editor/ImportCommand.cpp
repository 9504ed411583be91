// The Import command's file dialog.
#include "Kestrin.h"

void Kestrin::openImportDialog() {}
