// The LAPACK routines the core needs, reached through function pointers that the caller
// supplies. The core links no LAPACK of its own and never asks where a routine came from.
#pragma once

namespace wayform {

// dgesvd, the double-precision singular value decomposition, with every argument passed by
// pointer as Fortran does and 32-bit integers (the hidden lengths of the character arguments
// are the provider's business).
using Dgesvd = void(char* jobu, char* jobvt, int* m, int* n, double* a, int* lda, double* s,
                    double* u, int* ldu, double* vt, int* ldvt, double* work, int* lwork,
                    int* info);

}  // namespace wayform
