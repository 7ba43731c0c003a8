// Clearing and copying variants of every carried type; the dev build runs
// this under ASan and LeakSanitizer, so a leak or a double free fails it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/text_conversion.h"
#include "platform/com/variant.h"

namespace {

using namespace qp::com;

class Probe final : public ComObject<IDispatch> {
public:
    ULONG references() {
        AddRef();
        return Release();
    }

private:
    ~Probe() override = default;
};

// One variant of each carried type; the BSTR and the IDispatch reference
// belong to the variant.
std::vector<VARIANT> oneOfEach(Probe *probe) {
    std::vector<VARIANT> all(10);
    for (VARIANT &v : all)
        VariantInit(&v);
    all[1].vt = VT_NULL;
    all[2].vt = VT_I2;
    all[2].iVal = -2;
    all[3].vt = VT_I4;
    all[3].lVal = 70000;
    all[4].vt = VT_R8;
    all[4].dblVal = 0.5;
    all[5].vt = VT_DATE;
    all[5].date = 45351.5;
    all[6].vt = VT_BOOL;
    all[6].boolVal = VARIANT_TRUE;
    all[7].vt = VT_BSTR;
    all[7].bstrVal = SysAllocStringByteLen("odd", 3); // an odd length survives the copy
    all[8].vt = VT_DISPATCH;
    probe->AddRef();
    all[8].pdispVal = probe;
    all[9].vt = VT_BSTR;
    all[9].bstrVal = nullptr; // a null BSTR is a valid value
    return all;
}

TEST(VariantTest, CopyAndClearEveryTypeWithoutLeakOrDoubleFree) {
    Probe *probe = new Probe();
    {
        std::vector<VARIANT> originals = oneOfEach(probe);
        EXPECT_EQ(probe->references(), 2u);
        for (const VARIANT &original : originals) {
            VARIANT copy;
            VariantInit(&copy);
            // Copy onto a variant that holds a BSTR: the old one is freed.
            copy.vt = VT_BSTR;
            copy.bstrVal = SysAllocString(u"old");
            ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
            ASSERT_EQ(copy.vt, original.vt);
            if (original.vt == VT_BSTR && original.bstrVal) {
                EXPECT_NE(copy.bstrVal, original.bstrVal);
                EXPECT_EQ(SysStringByteLen(copy.bstrVal), SysStringByteLen(original.bstrVal));
                EXPECT_EQ(bstrToUtf8(copy.bstrVal), bstrToUtf8(original.bstrVal));
            } else if (original.vt == VT_DISPATCH) {
                EXPECT_EQ(copy.pdispVal, probe);
                EXPECT_EQ(probe->references(), 3u);
            } else {
                EXPECT_EQ(copy.rawBits, original.rawBits);
            }
            ASSERT_EQ(VariantCopy(&copy, &copy), S_OK); // onto itself: nothing changes
            ASSERT_EQ(VariantClear(&copy), S_OK);
            EXPECT_EQ(copy.vt, VT_EMPTY);
            ASSERT_EQ(VariantClear(&copy), S_OK); // clearing twice frees nothing twice
        }
        EXPECT_EQ(probe->references(), 2u);
        for (VARIANT &original : originals)
            ASSERT_EQ(VariantClear(&original), S_OK);
    }
    EXPECT_EQ(probe->references(), 1u);
    probe->Release();
    EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message();
}

TEST(VariantTest, UnknownTypesAreRefusedAndLeftAlone) {
    VARIANT strange;
    VariantInit(&strange);
    strange.vt = 0x4008; // a by-reference BSTR: not carried here
    strange.rawBits = 0x1234;
    EXPECT_EQ(VariantClear(&strange), DISP_E_BADVARTYPE);
    EXPECT_EQ(strange.vt, 0x4008);
    VARIANT copy;
    VariantInit(&copy);
    copy.vt = VT_I4;
    copy.lVal = 7;
    EXPECT_EQ(VariantCopy(&copy, &strange), DISP_E_BADVARTYPE);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &copy), E_INVALIDARG);
}

} // namespace
