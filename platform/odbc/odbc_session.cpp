// The ODBC session over unixODBC's driver manager.
#include "platform/odbc/odbc_session.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <thread>
#include <utility>

namespace qp::platform {

namespace {

// SQL_SUCCESS_WITH_INFO means that the call worked and left a warning or cut a text short, so it
// counts as success.
bool succeeded(SQLRETURN result) { return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO; }

// The diagnostic records of a handle as "[SQLSTATE] text", joined by "; ".
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    if (!handle)
        return text;
    // ODBC numbers the records from 1. The loop ends at the first number without a record, or
    // after eight.
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        // A longer message is cut to 1023 bytes. ODBC answers that with SQL_SUCCESS_WITH_INFO, so
        // the shortened text is still used.
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN got =
            SQLGetDiagRec(type, handle, record, state, &native, message, SQLSMALLINT(sizeof message), &length);
        if (!succeeded(got))
            break;
        if (!text.empty())
            text += "; ";
        text += "[" + std::string(reinterpret_cast<const char *>(state)) + "] " +
                std::string(reinterpret_cast<const char *>(message));
    }
    return text;
}

// A failure with the result code and the handle's diagnostics.
Status failureOf(const std::string &what, SQLRETURN result, SQLSMALLINT type, SQLHANDLE handle) {
    // Call this directly after the failing call, since the next ODBC call on the same handle
    // discards its diagnostics.
    std::string message = what + " failed with ODBC result " + std::to_string(result);
    if (const std::string diagnostic = diagnostics(type, handle); !diagnostic.empty())
        message += ": " + diagnostic;
    return Status::failure(message, result);
}

// Asks again while the driver is still working on the call.
template <typename Call>
SQLRETURN untilDone(Call call) {
    // An asynchronous call is continued by repeating it with the same arguments, so `call` must
    // not change anything between attempts. There is a pause of 1 ms between them and no limit on
    // how long it waits.
    SQLRETURN result = call();
    while (result == SQL_STILL_EXECUTING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = call();
    }
    return result;
}

// The most bytes one text column gives back; a longer value is cut here
// (the callers' values are far shorter).
constexpr std::size_t kTextLimit = 65536;

} // namespace

// `connected` is kept apart from the handle because the connection handle exists before
// SQLDriverConnect has succeeded, and only a live connection may be given to SQLDisconnect.
struct OdbcSession::Handles {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    bool connected = false;
};

namespace {

// One statement: prepared, its parameters bound to texts that outlive it,
// closed (SQL_CLOSE) and freed when it goes.
class Statement {
public:
    // A constructor has no status to return, so a failed allocation is remembered as a null handle
    // and reported by run().
    explicit Statement(SQLHDBC connection) {
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_)))
            handle_ = SQL_NULL_HSTMT;
        connection_ = connection;
    }
    ~Statement() {
        if (handle_ != SQL_NULL_HSTMT) {
            (void)SQLFreeStmt(handle_, SQL_CLOSE);
            (void)SQLFreeHandle(SQL_HANDLE_STMT, handle_);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Prepares, binds and executes.
    Status run(const std::string &sql, const std::vector<std::string> &parameters) {
        // There is no statement handle to ask, so the diagnostics come from the connection on
        // which the allocation failed.
        if (handle_ == SQL_NULL_HSTMT)
            return failureOf("SQLAllocHandle (statement)", SQL_ERROR, SQL_HANDLE_DBC, connection_);
        SQLRETURN result = untilDone(
            [&] { return SQLPrepare(handle_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS); });
        if (!succeeded(result))
            return failureOf("SQLPrepare", result, SQL_HANDLE_STMT, handle_);
        // Sized once before binding: each binding keeps the address of its element, and a later
        // resize could move them.
        lengths_.resize(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            lengths_[i] = SQLLEN(parameters[i].size());
            // An empty text is described with a column size of 1, while its length stays 0, so it
            // arrives as an empty string and not as NULL.
            const SQLULEN column = parameters[i].empty() ? 1 : SQLULEN(parameters[i].size());
            // Binding stores pointers and copies nothing. The texts are read by SQLExecute, so
            // `parameters` has to stay unchanged until then. ODBC counts parameters from 1.
            result = SQLBindParameter(handle_, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, column, 0,
                                      const_cast<char *>(parameters[i].data()), lengths_[i], &lengths_[i]);
            if (!succeeded(result))
                return failureOf("SQLBindParameter " + std::to_string(i + 1), result, SQL_HANDLE_STMT, handle_);
        }
        result = untilDone([&] { return SQLExecute(handle_); });
        // SQL_NO_DATA: a statement that touched no row, which is no failure.
        if (!succeeded(result) && result != SQL_NO_DATA)
            return failureOf("SQLExecute", result, SQL_HANDLE_STMT, handle_);
        return Status::success();
    }

    // The first column of the next row; nullopt at the end or for NULL.
    Result<std::optional<std::string>> firstColumn() {
        SQLRETURN result = untilDone([&] { return SQLFetch(handle_); });
        if (result == SQL_NO_DATA)
            return std::optional<std::string>();
        if (!succeeded(result))
            return failureOf("SQLFetch", result, SQL_HANDLE_STMT, handle_);
        std::string text;
        char chunk[1024];
        for (;;) {
            SQLLEN indicator = 0;
            // Repeated calls give successive parts of the same column. For 2500 bytes the
            // indicator reads 2500, 1477 and 454: the first two calls add 1023 bytes each, the
            // third adds the remaining 454 and ends the loop with SQL_SUCCESS.
            result = untilDone([&] { return SQLGetData(handle_, 1, SQL_C_CHAR, chunk, sizeof chunk, &indicator); });
            if (result == SQL_NO_DATA)
                break;
            if (!succeeded(result))
                return failureOf("SQLGetData", result, SQL_HANDLE_STMT, handle_);
            if (indicator == SQL_NULL_DATA)
                return std::optional<std::string>();
            // A part that fills the buffer ends in its terminating zero.
            const std::size_t got = indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof chunk)
                                        ? sizeof chunk - 1
                                        : std::size_t(indicator);
            text.append(chunk, got);
            // The limit is checked after a part is added, so the text can pass it a little: 64
            // full parts make 65472 bytes, and a 65th brings it to 66495 at most.
            if (result == SQL_SUCCESS || text.size() >= kTextLimit)
                break;
        }
        return std::optional<std::string>(std::move(text));
    }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
    SQLHDBC connection_ = SQL_NULL_HDBC;
    std::vector<SQLLEN> lengths_;
};

} // namespace

OdbcSession::OdbcSession() : handles_(std::make_unique<Handles>()) {}
OdbcSession::~OdbcSession() { disconnect(); }
// The source is given new empty Handles, not a null pointer, so it can still be asked connected()
// or be connected again.
OdbcSession::OdbcSession(OdbcSession &&other) noexcept
    : handles_(std::exchange(other.handles_, std::make_unique<Handles>())) {}
OdbcSession &OdbcSession::operator=(OdbcSession &&other) noexcept {
    if (this != &other) {
        // Handles has no destructor that frees anything, so the current connection has to be
        // closed before its Handles are replaced.
        disconnect();
        handles_ = std::exchange(other.handles_, std::make_unique<Handles>());
    }
    return *this;
}

// `failure` is filled only when false is returned, with the step that failed. An existing
// connection is closed first, even if the new one then fails.
bool OdbcSession::connect(const std::string &connectionString, ConnectFailure &failure) {
    disconnect();
    Handles &h = *handles_;
    auto fail = [&](ConnectStep step, SQLRETURN result, SQLSMALLINT type, SQLHANDLE handle) {
        // The diagnostics are read before disconnect() frees the handle they belong to.
        failure = {step, result, diagnostics(type, handle)};
        disconnect();
        return false;
    };
    SQLRETURN result = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.environment);
    if (!succeeded(result)) {
        // Set back to null so that disconnect() doesn't try to free a handle that was never
        // allocated.
        h.environment = SQL_NULL_HENV;
        return fail(ConnectStep::Environment, result, SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    }
    // ODBC wants the version set before a connection is allocated on the environment. The number
    // itself travels in the pointer argument.
    result = SQLSetEnvAttr(h.environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(result))
        return fail(ConnectStep::OdbcVersion, result, SQL_HANDLE_ENV, h.environment);
    result = SQLAllocHandle(SQL_HANDLE_DBC, h.environment, &h.connection);
    if (!succeeded(result)) {
        h.connection = SQL_NULL_HDBC;
        return fail(ConnectStep::Connection, result, SQL_HANDLE_ENV, h.environment);
    }
    SQLCHAR completed[1024] = {};
    SQLSMALLINT completedLength = 0;
    // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog, so an incomplete connection
    // string fails instead of waiting for a user.
    result = SQLDriverConnect(h.connection, nullptr,
                              reinterpret_cast<SQLCHAR *>(const_cast<char *>(connectionString.c_str())), SQL_NTS,
                              completed, SQLSMALLINT(sizeof completed), &completedLength, SQL_DRIVER_NOPROMPT);
    if (!succeeded(result))
        return fail(ConnectStep::DriverConnect, result, SQL_HANDLE_DBC, h.connection);
    h.connected = true;
    return true;
}

bool OdbcSession::connected() const { return handles_->connected; }

Result<std::string> OdbcSession::databaseName() const {
    if (!connected())
        return Result<std::string>::failure("not connected");
    SQLCHAR name[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN result =
        SQLGetInfo(handles_->connection, SQL_DATABASE_NAME, name, SQLSMALLINT(sizeof name), &length);
    if (!succeeded(result))
        return failureOf("SQLGetInfo", result, SQL_HANDLE_DBC, handles_->connection);
    return std::string(reinterpret_cast<const char *>(name));
}

Result<std::optional<std::string>> OdbcSession::queryText(const std::string &sql,
                                                          const std::vector<std::string> &parameters) const {
    if (!connected())
        return Result<std::optional<std::string>>::failure("not connected");
    Statement statement(handles_->connection);
    // The error is returned before any fetch, since there is no result to read after a failed run.
    if (Status ran = statement.run(sql, parameters); !ran)
        return ran;
    // The column's text is copied into the result before `statement` goes and frees its handle.
    return statement.firstColumn();
}

Status OdbcSession::execute(const std::string &sql, const std::vector<std::string> &parameters) const {
    if (!connected())
        return Status::failure("not connected");
    Statement statement(handles_->connection);
    return statement.run(sql, parameters);
}

void OdbcSession::disconnect() {
    if (!handles_)
        return;
    // The order is fixed by ODBC: disconnect, free the connection, then free the environment it
    // was allocated on. Each handle is set to null afterwards, so a second call does nothing, and
    // connect() can use this to clear up after a failure at any step.
    Handles &h = *handles_;
    if (h.connected)
        (void)SQLDisconnect(h.connection);
    h.connected = false;
    if (h.connection != SQL_NULL_HDBC)
        (void)SQLFreeHandle(SQL_HANDLE_DBC, h.connection);
    h.connection = SQL_NULL_HDBC;
    if (h.environment != SQL_NULL_HENV)
        (void)SQLFreeHandle(SQL_HANDLE_ENV, h.environment);
    h.environment = SQL_NULL_HENV;
}

} // namespace qp::platform
