// libcomtestnoentry.so: a loadable library without DllGetClassObject, which
// a registration may name by mistake.
#include "qp/export.h"

QP_EXTERN_C __attribute__((visibility("default"))) int ComTestNoEntry() { return 1; }
