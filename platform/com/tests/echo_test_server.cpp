// libcomtestserver.so: an in-process server of one class, CLSID_EchoTest,
// whose objects answer IEchoTest. It links its own copy of the object
// layer, so its BSTRs and objects cross a real library boundary.
#include "echo_test_server.h"

#include <string>

#include "platform/com/com_object.h"
#include "qp/export.h"

namespace {

using namespace qp::com;
using namespace qp::com::test;

class EchoObject final : public ComObject<IEchoTest> {
public:
    HRESULT Echo(BSTR text, BSTR *answer) override {
        if (!answer)
            return E_POINTER;
        std::u16string reply = u"echo: " + std::u16string(bstrUnits(text));
        *answer = makeBstr(reply).release();
        return *answer ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~EchoObject() override = default;
};

} // namespace

QP_EXTERN_C __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                             void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_EchoTest))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto *factory = new ClassFactoryOf<EchoObject>();
    HRESULT result = factory->QueryInterface(riid, object);
    factory->Release();
    return result;
}

QP_EXTERN_C __attribute__((visibility("default"))) long ComTestServerLiveObjects() { return liveObjectCount(); }
