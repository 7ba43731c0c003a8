// A plug-in that exports Logon and nothing else: the loader must refuse it
// rather than bind a connector that lacks entry points.
#include "qp/connector.h"

QP_EXTERN_C int Logon(char *, char *, char *, char *, char *, char *, char *, char *, int *, char *, char *, int, int,
                      int, int, char *, StatusCallback) {
    return LogonOk;
}
