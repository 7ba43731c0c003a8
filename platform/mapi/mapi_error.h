// How the stand-in's C++ reports a failure inside: a MapiError carries the
// HRESULT a method answers and the human text (naming the store file and
// the reason) that MapiSimLastError and the trace show. Every interface
// method runs its body through runMethod, which counts the call, applies
// the injected failures (control.h) and turns what is thrown into its
// result.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/mapi/mapi_types.h"

namespace qp::mapi {

class MapiError : public std::runtime_error {
public:
    MapiError(HRESULT result, const std::string &message) : std::runtime_error(message), result_(result) {}
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// MAPI_E_EXTENDED_ERROR with the component and the text GetLastError tells.
class ExtendedError : public MapiError {
public:
    ExtendedError(std::string component, const std::string &text)
        : MapiError(MAPI_E_EXTENDED_ERROR, text), component_(std::move(component)) {}
    const std::string &component() const { return component_; }

private:
    std::string component_;
};

// What an injected failure may depend on besides the method and its count.
struct CallContext {
    bool unicodeName = false;   // CreateFolder with MAPI_UNICODE
    bool oleAttachment = false; // OpenProperty on an ATTACH_OLE attachment
};

// Runs `body` as the method `method`: counted, failed when a rule of the
// control file says so (traced), and every MapiError, std::bad_alloc or
// other exception turned into its HRESULT with the text kept as the last
// error.
HRESULT runMethod(const char *method, const std::function<HRESULT()> &body, const CallContext &context = {});

// Sets the last error of this thread (and writes it to the trace).
void setLastError(const std::string &text);
std::string lastError();
// The same, valid until this thread's last error changes.
const char *lastErrorChars();
void clearLastError();
// A last error with the component that reports it (GetLastError's
// MAPI_E_EXTENDED_ERROR answers); empty component for an ordinary one.
void setExtendedError(const std::string &component, const std::string &text);
std::string lastErrorComponent();

} // namespace qp::mapi
