// Fuzzes the project file loader: any input is refused with a message or
// loads; a loaded project written out loads again to the same text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xt/XT.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xt::resetHost();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  xt::ProjectRef p = xt::loadProjectText(bytes, "fuzz.qxp", error);
  if (p < 0) {
    if (error.empty() || xt::projectCount() != 0) std::abort();
    return 0;
  }
  std::string first = xt::projectToText(p);
  xt::closeProject(p);
  xt::ProjectRef again = xt::loadProjectText(first, "again.qxp", error);
  if (again < 0) {
    std::fprintf(stderr, "written project does not load: %s\n", error.c_str());
    std::abort();
  }
  if (xt::projectToText(again) != first) std::abort();
  xt::resetHost();
  return 0;
}
