/* The engine library's exports (libqpcom.so), by family. Each family header
 * is added as its services are built; include this one to get them all. */
#ifndef QP_QPCOM_H
#define QP_QPCOM_H

#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_log.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "qp/com_registry.h"
#include "qp/com_rtf.h"
#include "qp/com_signin.h"
#include "qp/com_time.h"
#include "qp/com_transfer.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "qp/com_zip.h"
#include "qp/connector.h"
#include "qp/export.h"
#include "qp/time_types.h"

#endif
