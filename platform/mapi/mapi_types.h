// The value types of the MAPI stand-in (libmapisim.so): its result codes
// beside the object layer's, property types and tags, tagged values, row
// sets, restrictions, sort orders, named-property names, entry ids and the
// flags its calls take. Written from the published MAPI reference, as the
// connector uses it; the numbers are the published ones, so values read
// from or written to .msg and PST files keep their meaning.
//
// Memory: every structure a call hands out (a property array, a row set,
// a tag array, names) is one allocation chain of MAPIAllocateBuffer and
// MAPIAllocateMore, freed with MAPIFreeBuffer on its root; a row set is
// freed with FreeProws (each row's values are a chain of their own).
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "qp/time_types.h"

namespace qp::mapi {

using com::BOOL;
using com::DWORD;
using com::GUID;
using com::HRESULT;
using com::IID;
using com::ULONG;
using LONG = std::int32_t;
using BYTE = std::uint8_t;
using SCODE = std::int32_t;
using LPGUID = GUID *;

// ---- Result codes (besides those of platform/com/hresult.h) ----
using com::hresultFromBits;
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = hresultFromBits(0x00040380);
inline constexpr HRESULT MAPI_E_NOT_FOUND = hresultFromBits(0x8004010F);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = hresultFromBits(0x80040107);
inline constexpr HRESULT MAPI_E_NO_SUPPORT = hresultFromBits(0x80040102);
inline constexpr HRESULT MAPI_E_BAD_CHARWIDTH = hresultFromBits(0x80040103);
inline constexpr HRESULT MAPI_E_NETWORK_ERROR = hresultFromBits(0x80040115);
inline constexpr HRESULT MAPI_E_EXTENDED_ERROR = hresultFromBits(0x80040119);
inline constexpr HRESULT MAPI_E_STORE_FULL = hresultFromBits(0x8004060C);
inline constexpr HRESULT MAPI_E_CALL_FAILED = com::E_FAIL;
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = com::E_OUTOFMEMORY;
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = com::E_INVALIDARG;
inline constexpr HRESULT MAPI_E_NO_ACCESS = com::E_ACCESSDENIED;
inline constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = com::E_NOINTERFACE;
inline constexpr HRESULT MAPI_E_CORRUPT_DATA = hresultFromBits(0x8004011B);
inline constexpr HRESULT MAPI_E_COLLISION = hresultFromBits(0x80040604);
inline constexpr HRESULT MAPI_E_OBJECT_DELETED = hresultFromBits(0x8004010A);
inline constexpr HRESULT MAPI_E_INVALID_TYPE = hresultFromBits(0x80040302);
inline constexpr HRESULT MAPI_E_TOO_COMPLEX = hresultFromBits(0x80040117);
inline constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = hresultFromBits(0x80040106);
inline constexpr HRESULT MAPI_E_BAD_VALUE = hresultFromBits(0x80040301);
inline constexpr HRESULT MAPI_E_NOT_INITIALIZED = hresultFromBits(0x80040605);
inline constexpr HRESULT MAPI_E_TABLE_EMPTY = hresultFromBits(0x80040402);
inline constexpr HRESULT MAPI_E_LOGON_FAILED = hresultFromBits(0x80040111);
inline constexpr HRESULT MAPI_W_NO_SERVICE = hresultFromBits(0x00040203);

// ---- Property types: the low word of a tag ----
inline constexpr ULONG PT_UNSPECIFIED = 0x0000;
inline constexpr ULONG PT_NULL = 0x0001;
inline constexpr ULONG PT_SHORT = 0x0002;
inline constexpr ULONG PT_LONG = 0x0003;
inline constexpr ULONG PT_FLOAT = 0x0004;
inline constexpr ULONG PT_DOUBLE = 0x0005;
inline constexpr ULONG PT_CURRENCY = 0x0006;
inline constexpr ULONG PT_APPTIME = 0x0007;
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_BOOLEAN = 0x000B;
inline constexpr ULONG PT_OBJECT = 0x000D;
inline constexpr ULONG PT_I8 = 0x0014;
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_UNICODE = 0x001F;
inline constexpr ULONG PT_SYSTIME = 0x0040;
inline constexpr ULONG PT_CLSID = 0x0048;
inline constexpr ULONG PT_BINARY = 0x0102;
inline constexpr ULONG MV_FLAG = 0x1000;
inline constexpr ULONG PT_MV_SHORT = MV_FLAG | PT_SHORT;
inline constexpr ULONG PT_MV_LONG = MV_FLAG | PT_LONG;
inline constexpr ULONG PT_MV_DOUBLE = MV_FLAG | PT_DOUBLE;
inline constexpr ULONG PT_MV_I8 = MV_FLAG | PT_I8;
inline constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
inline constexpr ULONG PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
inline constexpr ULONG PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;
inline constexpr ULONG PT_MV_CLSID = MV_FLAG | PT_CLSID;
inline constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;

constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFF; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }
// Named properties have ids from here up; lower ids are the fixed ones.
inline constexpr ULONG kFirstNamedPropertyId = 0x8000;
inline constexpr ULONG kLastNamedPropertyId = 0xFFFE;

// ---- Tagged values ----
struct SBinary {
    ULONG cb;
    BYTE *lpb;
};
struct SShortArray {
    ULONG cValues;
    std::int16_t *lpi;
};
struct SLongArray {
    ULONG cValues;
    LONG *lpl;
};
struct SDoubleArray {
    ULONG cValues;
    double *lpdbl;
};
struct SLargeIntegerArray {
    ULONG cValues;
    std::int64_t *lpli;
};
struct SDateTimeArray {
    ULONG cValues;
    FILETIME *lpft;
};
struct SLPSTRArray {
    ULONG cValues;
    char **lppszA;
};
struct SWStringArray {
    ULONG cValues;
    char16_t **lppszW;
};
struct SBinaryArray {
    ULONG cValues;
    SBinary *lpbin;
};
struct SGuidArray {
    ULONG cValues;
    GUID *lpguid;
};

union PropValueUnion {
    std::int16_t i;     // PT_SHORT
    LONG l;             // PT_LONG
    ULONG ul;           // PT_LONG read unsigned
    float flt;          // PT_FLOAT
    double dbl;         // PT_DOUBLE
    std::uint16_t b;    // PT_BOOLEAN: 0 false, anything else true
    std::int64_t cur;   // PT_CURRENCY
    double at;          // PT_APPTIME
    FILETIME ft;        // PT_SYSTIME
    char *lpszA;        // PT_STRING8: NUL-terminated bytes
    SBinary bin;        // PT_BINARY
    char16_t *lpszW;    // PT_UNICODE: NUL-terminated UTF-16
    GUID *lpguid;       // PT_CLSID
    std::int64_t li;    // PT_I8
    SShortArray MVi;    // PT_MV_SHORT
    SLongArray MVl;     // PT_MV_LONG
    SDoubleArray MVdbl; // PT_MV_DOUBLE
    SLargeIntegerArray MVli;
    SDateTimeArray MVft;
    SLPSTRArray MVszA;
    SWStringArray MVszW;
    SBinaryArray MVbin;
    SGuidArray MVguid;
    SCODE err; // PT_ERROR: why the value is missing
    LONG x;    // PT_NULL, PT_OBJECT
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PropValueUnion Value;
};

struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1]; // cValues of them
};
// Bytes of a tag array of `count` tags, for MAPIAllocateBuffer.
constexpr ULONG CbNewSPropTagArray(ULONG count) { return ULONG(sizeof(ULONG) * (1 + count)); }

struct SPropProblem {
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
};
struct SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
};

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    SPropValue *lpProps; // its own allocation chain
};
struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
constexpr ULONG CbNewSRowSet(ULONG count) { return ULONG(sizeof(ULONG) * 2 + sizeof(SRow) * (count ? count : 1)); }

// An address list (ModifyRecipients) has the row set's layout.
using ADRENTRY = SRow;
using ADRLIST = SRowSet;
constexpr ULONG CbNewADRLIST(ULONG count) { return CbNewSRowSet(count); }

struct ENTRYID {
    BYTE abFlags[4];
    BYTE ab[1];
};

// ---- Sort orders ----
inline constexpr ULONG TABLE_SORT_ASCEND = 0;
inline constexpr ULONG TABLE_SORT_DESCEND = 1;
struct SSortOrder {
    ULONG ulPropTag;
    ULONG ulOrder;
};
struct SSortOrderSet {
    ULONG cSorts;
    ULONG cCategories;
    ULONG cExpanded;
    SSortOrder aSort[1];
};

// ---- Restrictions ----
inline constexpr ULONG RES_AND = 0;
inline constexpr ULONG RES_OR = 1;
inline constexpr ULONG RES_NOT = 2;
inline constexpr ULONG RES_CONTENT = 3;
inline constexpr ULONG RES_PROPERTY = 4;
inline constexpr ULONG RES_EXIST = 8;

inline constexpr ULONG RELOP_LT = 0;
inline constexpr ULONG RELOP_LE = 1;
inline constexpr ULONG RELOP_GT = 2;
inline constexpr ULONG RELOP_GE = 3;
inline constexpr ULONG RELOP_EQ = 4;
inline constexpr ULONG RELOP_NE = 5;

inline constexpr ULONG FL_FULLSTRING = 0x00000000;
inline constexpr ULONG FL_SUBSTRING = 0x00000001;
inline constexpr ULONG FL_PREFIX = 0x00000002;
inline constexpr ULONG FL_IGNORECASE = 0x00010000;

struct SRestriction;
struct SAndRestriction {
    ULONG cRes;
    SRestriction *lpRes;
};
using SOrRestriction = SAndRestriction;
struct SNotRestriction {
    ULONG ulReserved;
    SRestriction *lpRes;
};
struct SContentRestriction {
    ULONG ulFuzzyLevel;
    ULONG ulPropTag;
    SPropValue *lpProp;
};
struct SPropertyRestriction {
    ULONG relop;
    ULONG ulPropTag;
    SPropValue *lpProp;
};
struct SExistRestriction {
    ULONG ulReserved1;
    ULONG ulPropTag;
    ULONG ulReserved2;
};
struct SRestriction {
    ULONG rt;
    union {
        SAndRestriction resAnd;
        SOrRestriction resOr;
        SNotRestriction resNot;
        SContentRestriction resContent;
        SPropertyRestriction resProperty;
        SExistRestriction resExist;
    } res;
};

// ---- Named properties ----
inline constexpr ULONG MNID_ID = 0;
inline constexpr ULONG MNID_STRING = 1;
struct MAPINAMEID {
    GUID *lpguid;
    ULONG ulKind; // MNID_ID or MNID_STRING
    union {
        LONG lID;
        char16_t *lpwstrName;
    } Kind;
};

// ---- Flags ----
inline constexpr ULONG MAPI_MODIFY = 0x00000001;
inline constexpr ULONG MAPI_CREATE = 0x00000002;
inline constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
inline constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
inline constexpr ULONG MAPI_UNICODE = 0x80000000;
inline constexpr ULONG OPEN_IF_EXISTS = 0x00000001;
inline constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
inline constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
inline constexpr ULONG FORCE_SAVE = 0x00000004;
inline constexpr ULONG MAPI_NOREPLACE = 0x00000002; // CopyTo: keep what the target has
inline constexpr ULONG MAPI_MOVE = 0x00000001;
inline constexpr ULONG DEL_ASSOCIATED = 0x00000008;
inline constexpr ULONG MAPI_ASSOCIATED = 0x00000040;
inline constexpr ULONG TBL_BATCH = 0x00000002;
inline constexpr ULONG TBL_NOADVANCE = 0x00000001;
inline constexpr ULONG TBL_ALL_COLUMNS = 0x00000001; // QueryColumns
inline constexpr ULONG MODRECIP_ADD = 0x00000002;
inline constexpr ULONG MODRECIP_MODIFY = 0x00000004;
inline constexpr ULONG MODRECIP_REMOVE = 0x00000008;
inline constexpr ULONG CLEAR_READ_FLAG = 0x00000004;
inline constexpr ULONG SUPPRESS_RECEIPT = 0x00000001;

// Folder types (CreateFolder)
inline constexpr ULONG FOLDER_ROOT = 0;
inline constexpr ULONG FOLDER_GENERIC = 1;
inline constexpr ULONG FOLDER_SEARCH = 2;

// Object types (PR_OBJECT_TYPE, OpenEntry's *lpulObjType)
inline constexpr ULONG MAPI_STORE = 0x00000001;
inline constexpr ULONG MAPI_FOLDER = 0x00000003;
inline constexpr ULONG MAPI_MESSAGE = 0x00000005;
inline constexpr ULONG MAPI_MAILUSER = 0x00000006;
inline constexpr ULONG MAPI_ATTACH = 0x00000007;

// Recipient types (PR_RECIPIENT_TYPE)
inline constexpr LONG MAPI_ORIG = 0;
inline constexpr LONG MAPI_TO = 1;
inline constexpr LONG MAPI_CC = 2;
inline constexpr LONG MAPI_BCC = 3;

// Attachment methods (PR_ATTACH_METHOD)
inline constexpr LONG NO_ATTACHMENT = 0;
inline constexpr LONG ATTACH_BY_VALUE = 1;
inline constexpr LONG ATTACH_BY_REFERENCE = 2;
inline constexpr LONG ATTACH_EMBEDDED_MSG = 5;
inline constexpr LONG ATTACH_OLE = 6;

// PR_MESSAGE_FLAGS
inline constexpr LONG MSGFLAG_READ = 0x00000001;
inline constexpr LONG MSGFLAG_UNSENT = 0x00000008;
inline constexpr LONG MSGFLAG_HASATTACH = 0x00000010;

} // namespace qp::mapi
