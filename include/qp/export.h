/* Export markers for the engine library and the connector plug-ins.
 *
 * Everything is built with hidden visibility; only functions marked here
 * leave a library. Exports keep C linkage and the system's own names. */
#ifndef QP_EXPORT_H
#define QP_EXPORT_H

#ifdef __cplusplus
#define QP_EXTERN_C extern "C"
#define QP_EXTERN_C_BEGIN extern "C" {
#define QP_EXTERN_C_END }
#else
#define QP_EXTERN_C
#define QP_EXTERN_C_BEGIN
#define QP_EXTERN_C_END
#endif

/* A function of the engine library (libqpcom.so). */
#define QP_ENGINE_API __attribute__((visibility("default")))
/* An entry point of a connector plug-in. */
#define QP_CONNECTOR_API __attribute__((visibility("default")))

#endif
