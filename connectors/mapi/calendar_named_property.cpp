// One named property of the calendar property sets.
#include "connectors/mapi/calendar_named_property.h"

#include <string>
#include <vector>

#include "connectors/mapi/named_values.h"
#include "platform/codepage.h"
#include "platform/mapi/property_sets.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Sets one numeric named property on a MAPI object in two steps: the name is resolved to a
// property id, created if new, and a value of the wanted type is then stored under that id. The
// set and kind enumerations are mapped to their GUID and MAPI type first, and the caller's text,
// integer or time is used according to the kind. A failure in either step is logged and goes no
// further, so callers can set a row of properties without checking each.
const com::GUID &setGuid(CalendarSet set) {
    switch (set) {
    case CalendarSet::Common: return mapi::PSETID_Common;
    case CalendarSet::Task: return mapi::PSETID_Task;
    case CalendarSet::Meeting: return mapi::PSETID_Meeting;
    case CalendarSet::Note: return mapi::PSETID_Note;
    case CalendarSet::Appointment: break;
    }
    return mapi::PSETID_Appointment;
}

// The type must fit the member of the value union that SetCalendarNamedProp fills for the same
// kind; a new kind needs a case in both switches.
ULONG typeOf(CalendarValue kind) {
    switch (kind) {
    case CalendarValue::Text8: return mapi::PT_STRING8;
    case CalendarValue::Long: return mapi::PT_LONG;
    case CalendarValue::Binary: return mapi::PT_BINARY;
    case CalendarValue::Time: return mapi::PT_SYSTIME;
    case CalendarValue::Boolean: return mapi::PT_BOOLEAN;
    case CalendarValue::Double: return mapi::PT_DOUBLE;
    case CalendarValue::Unicode: return mapi::PT_UNICODE;
    }
    return mapi::PT_LONG;
}

// Takes both letter cases; a character that is no hexadecimal digit counts as 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The bytes of hexadecimal digit pairs (a last odd digit is left out).
std::vector<mapi::BYTE> bytesOfHex(std::string_view hex) {
    // The size is rounded down, which is what drops an odd digit: "0A1f3" gives the two bytes 0A
    // and 1F.
    std::vector<mapi::BYTE> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<mapi::BYTE>(hexDigit(hex[2 * i]) * 16 + hexDigit(hex[2 * i + 1]));
    return bytes;
}

} // namespace

int SetCalendarNamedProp(ExhState &state, CalendarSet set, mapi::IMAPIProp *object, LONG id, std::string_view text,
                         LONG integer, FILETIME time, CalendarValue kind, int failureLabel) {
    const auto number = static_cast<unsigned long>(static_cast<ULONG>(id));
    mapi::MAPINAMEID name = idName(setGuid(set), id);
    mapi::MAPINAMEID *names[] = {&name};
    mapi::SPropTagArray *tags = nullptr;
    // A null object takes the path of a failed lookup and returns there, so SetProps below is not
    // reached with it.
    const HRESULT looked =
        object ? object->GetIDsFromNames(1, names, mapi::MAPI_CREATE, &tags) : mapi::MAPI_E_NOT_FOUND;
    // The call can succeed and still mark a name it could not map with a PT_ERROR tag, so the tag
    // itself is tested as well.
    const bool resolved =
        com::SUCCEEDED(looked) && tags && tags->cValues == 1 && mapi::PROP_TYPE(tags->aulPropTag[0]) != mapi::PT_ERROR;
    if (!resolved) {
        state.mapi.MAPIFreeBuffer(tags);
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for propID %lu", number);
        return 0;
    }
    mapi::SPropValue value{};
    // Only the id of the returned tag is used, since a lookup by name does not tell the type. The
    // array may be freed once the id is copied out.
    value.ulPropTag = mapi::PROP_TAG(typeOf(kind), mapi::PROP_ID(tags->aulPropTag[0]));
    state.mapi.MAPIFreeBuffer(tags);

    // The value holds bare pointers into these three, so they are declared outside the switch and
    // must live until SetProps has returned.
    std::string eightBit;
    std::u16string wide;
    std::vector<mapi::BYTE> bytes;
    switch (kind) {
    case CalendarValue::Text8:
        eightBit.assign(text);
        value.Value.lpszA = eightBit.data();
        break;
    case CalendarValue::Long: value.Value.l = integer; break;
    case CalendarValue::Binary:
        bytes = bytesOfHex(text);
        value.Value.bin.cb = static_cast<ULONG>(bytes.size());
        value.Value.bin.lpb = bytes.data();
        break;
    case CalendarValue::Time: value.Value.ft = time; break;
    case CalendarValue::Boolean: value.Value.b = integer != 0 ? 1 : 0; break;
    // The integer carries hundredths: 250 is stored as 2.5.
    case CalendarValue::Double: value.Value.dbl = integer / 100.0; break;
    case CalendarValue::Unicode:
        wide = platform::utf8ToUtf16(text);
        value.Value.lpszW = wide.data();
        break;
    }
    mapi::SPropProblemArray *problems = nullptr;
    HRESULT result = object->SetProps(1, &value, &problems);
    // A store may take the call and refuse the one value in its problems.
    if (com::SUCCEEDED(result) && problems && problems->cProblem > 0)
        result = problems->aProblem[0].scode;
    state.mapi.MAPIFreeBuffer(problems);
    if (com::FAILED(result))
        com_Log("QP Warning: SetProps (%d) failed for propID %lu, error=%lu", failureLabel, number,
                static_cast<unsigned long>(static_cast<ULONG>(result)));
    return 0;
}

} // namespace qp::exh
