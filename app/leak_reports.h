#pragma once

#include <dlfcn.h>
#include <link.h>

namespace pellorin::app {

// Under AddressSanitizer only. Qt unloads its plugins as the program ends, and with them
// the libraries only they loaded (libwayland-client on the Wayland platform); a block such
// a library still holds is then reported from an unknown module, which no suppression in
// scripts/lsan.supp can name. Every library loaded by now stays loaded, so that leak reports
// name where a block came from.
inline void keepLibrariesForLeakReports() {
#if defined(__SANITIZE_ADDRESS__)
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
#endif
}

}  // namespace pellorin::app
