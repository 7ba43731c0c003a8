// The older address-book entry points of qpexh.so (InitConvertAddr,
// WriteAddr, CloseConvertAddr): thin shims over the connector's C++. The
// engine looks them up and never calls them.
#include <string>

#include "connectors/kit/entry_point.h"
#include "connectors/mapi/address_book_writer.h"
#include "connectors/mapi/exh_state.h"
#include "qp/codes.h"
#include "qp/connector.h"

using namespace qp::exh;
using qp::connector::entryPoint;

QP_EXTERN_C QP_CONNECTOR_API int InitConvertAddr(char *workDir) {
    return entryPoint("qpexh address book start", -1,
                      [&] { return qp::exh::InitConvertAddr(exhState(), workDir ? workDir : ""); });
}

QP_EXTERN_C QP_CONNECTOR_API int WriteAddr(MessageRecord *record, char *, char *workDir) {
    if (!record)
        return WriteMsgItemFailed;
    return entryPoint("qpexh address book write", WriteMsgItemFailed,
                      [&] { return qp::exh::WriteAddr(exhState(), *record, workDir ? workDir : ""); });
}

QP_EXTERN_C QP_CONNECTOR_API int CloseConvertAddr() {
    return entryPoint("qpexh address book end", 0, [&] { return qp::exh::CloseConvertAddr(exhState()); });
}
