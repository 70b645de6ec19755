// Fuzzes the reader of layout documents (.sla) and the project text made
// from them. Any input is refused with a message or read; what is read
// becomes project text that the project loader opens.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ImportLayout.h"
#include "xt/ProjectFile.h"
#include "xt/XT.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  app::ImportedLayout layout;
  std::string error;
  if (!app::readSlaText(bytes, "fuzz.sla", ".", ".", layout, error)) {
    if (error.empty()) {
      std::fprintf(stderr, "fuzz_import: refused without a message\n");
      std::abort();
    }
    return 0;
  }
  const std::string text = app::importedProjectText(layout);
  const xt::ProjectRef project = xt::loadProjectText(text, "fuzz.qxp", error);
  if (project < 0) {
    std::fprintf(stderr, "fuzz_import: the project made does not load: %s\n%s\n", error.c_str(),
                 text.c_str());
    std::abort();
  }
  xt::closeProject(project);
  return 0;
}
