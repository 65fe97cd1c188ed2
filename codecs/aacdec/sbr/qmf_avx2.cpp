// AVX2 forms of the SBR filterbank kernels; not yet faster than the portable ones, so none is
// offered.
#include "codecs/aacdec/sbr/qmf_kernels.h"

namespace aac {

const SbrQmfKernels* SbrAvx2Kernels() { return nullptr; }

}  // namespace aac
