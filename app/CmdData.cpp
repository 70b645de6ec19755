// brevora data show: placeholder until the data reader lands.
#include <cstdio>

#include "Commands.h"

namespace app {

int cmdData(int argc, char** argv) {
  std::fprintf(stderr, "brevora data: not available yet\n");
  return kExitFailed;
}

}  // namespace app
