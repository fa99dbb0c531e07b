// Linked into the test-only copies of the metafile helpers in place of the real confinement, so
// that a drawing made under the rules can be compared with one made without them.
#include "confined/confinement.h"

namespace sandbox {
void dieWithViewer(const char *) {}
void limitMemory(unsigned long long) {}
void limitCpu(int, int) {}
bool allowCpuForNextPicture() { return true; }
int landlockAbi() { return 0; }
int confine(Rules, Landlock) { return 0; }
int restrictPaths(Rules) { return 0; }
} // namespace sandbox
