// Sanitizer builds only: a library loaded at run time stays loaded until the
// process ends. The GLX layer loads Mesa's GL driver with a display and
// unloads it again when the display closes; an allocation the driver never
// freed would then be reported at exit from an unknown module, which no
// suppression can name. Kept loaded, it is reported under the library's
// name, and tests/sanitizers/lsan.supp suppresses exactly that library.
//
// The test programs' own dlclose (and the game's, in sanitizer builds, for
// its smoke run) comes first in symbol lookup, before the C library's and
// the sanitizer runtime's.

#include "platform/AddressSanitizer.h"

#if QUORVANE_ADDRESS_SANITIZER
extern "C" int dlclose(void*)
{
    return 0;
}
#endif
