// The interface and class of the test server libcomtestserver.so, shared by
// the server and the tests that make its objects.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace qp::com::test {

inline constexpr CLSID CLSID_EchoTest{0x5E1F7C0A, 0x3B2D, 0x4E6F, {0x9A, 0x8B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
inline constexpr const char *kEchoTestClsidText = "{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5B}";
inline constexpr IID IID_IEchoTest{0x5E1F7C0B, 0x3B2D, 0x4E6F, {0x9A, 0x8B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};

struct IEchoTest : IDispatch {
    static constexpr const IID &iid = IID_IEchoTest;
    using Parent = IDispatch;
    // *answer := a new BSTR "echo: " followed by `text`, made in the server
    // for the caller to free.
    virtual HRESULT Echo(BSTR text, BSTR *answer) = 0;

protected:
    ~IEchoTest() = default;
};

// The server's exported count of its own live objects.
using LiveObjectsFunction = long (*)();

} // namespace qp::com::test
