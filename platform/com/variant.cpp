// VARIANT clearing and copying.
#include "platform/com/variant.h"

namespace qp::com {

namespace {

// Guards VariantClear and VariantCopy: nothing says whether a value with a tag outside this list
// owns something, so both refuse it before changing anything.
bool isCarried(VARTYPE type) {
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR:
    case VT_DISPATCH: return true;
    default: return false;
    }
}

} // namespace

void VariantInit(VARIANT *variant) {
    if (!variant)
        return;
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
    variant->rawBits = 0;
}

HRESULT VariantClear(VARIANT *variant) {
    if (!variant)
        return E_INVALIDARG;
    if (!isCarried(variant->vt))
        return DISP_E_BADVARTYPE;
    if (variant->vt == VT_BSTR)
        SysFreeString(variant->bstrVal);
    else if (variant->vt == VT_DISPATCH && variant->pdispVal)
        variant->pdispVal->Release();
    // Resets tag and pointer after the release, so a second VariantClear finds VT_EMPTY and frees
    // nothing twice.
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *destination, const VARIANT *source) {
    if (!destination || !source)
        return E_INVALIDARG;
    if (destination == source)
        return S_OK;
    // Checked before the destination is cleared, so a refused source leaves the destination as it
    // was.
    if (!isCarried(source->vt))
        return DISP_E_BADVARTYPE;
    HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared))
        return cleared;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // Copied by byte length, so embedded NUL units and an odd last byte survive.
        BSTR copy =
            SysAllocStringByteLen(reinterpret_cast<const char *>(source->bstrVal), SysStringByteLen(source->bstrVal));
        if (!copy)
            return E_OUTOFMEMORY;
        *destination = *source;
        // The struct copy has just put the source's pointer here; replacing it keeps two variants
        // from freeing one BSTR.
        destination->bstrVal = copy;
        return S_OK;
    }
    *destination = *source;
    if (source->vt == VT_DISPATCH && source->pdispVal)
        source->pdispVal->AddRef();
    return S_OK;
}

} // namespace qp::com
