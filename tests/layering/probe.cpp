// Compiled with one library's include roots: PROBE_HEADER must be reachable exactly when the
// library may use the layer it belongs to (see tests/CMakeLists.txt).
#include PROBE_HEADER
