// The built-in vectors' data without their installer, for the cross-checks,
// whose processes must not need libcrypto.
#include "builtin_vectors_data.h"

#include "builtin_vectors_data.inc"
