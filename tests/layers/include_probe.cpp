// One include, named by the build: a target that links a library may include that
// library's public headers and no other header of the project.
#include QUAY_PROBE_HEADER
