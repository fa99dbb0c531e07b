// Linked into the test-only copies of the metafile helpers in place of the real confinement, so
// that a drawing made under the filter can be compared with one made without it.
#include "confined/confinement.h"

namespace sandbox {
void confine() {}
} // namespace sandbox
