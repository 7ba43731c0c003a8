// A connection to an ODBC data source through the machine's driver manager
// (unixODBC): one environment (ODBC 3) and one connection, opened together
// and closed together. Statements are prepared with bound text parameters,
// so a value is never part of the statement's text. A driver's answer of
// success with information counts as success everywhere; failures carry
// the driver's diagnostic records ("[SQLSTATE] text") in their message and
// the ODBC result code as their code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::platform {

class OdbcSession {
public:
    // The step of a connection that failed.
    enum class ConnectStep {
        Environment,   // SQLAllocHandle of the environment
        OdbcVersion,   // SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, 3)
        Connection,    // SQLAllocHandle of the connection
        DriverConnect, // SQLDriverConnect
    };
    struct ConnectFailure {
        ConnectStep step = ConnectStep::Environment;
        int result = 0;      // the ODBC result code of the failed call
        std::string message; // the diagnostic records, "" when there are none
    };

    OdbcSession();
    ~OdbcSession();
    OdbcSession(OdbcSession &&other) noexcept;
    OdbcSession &operator=(OdbcSession &&other) noexcept;
    OdbcSession(const OdbcSession &) = delete;
    OdbcSession &operator=(const OdbcSession &) = delete;

    // Connects with `connectionString` ("FILEDSN=/path/x.dsn", "DSN=name;..."),
    // never prompting (there is no window to ask in: a driver that needs
    // more than the string gives fails). On failure `failure` says which
    // step failed and nothing stays allocated.
    bool connect(const std::string &connectionString, ConnectFailure &failure);
    bool connected() const;

    // The data source's database name (SQLGetInfo SQL_DATABASE_NAME).
    Result<std::string> databaseName() const;

    // Runs `sql` with its "?" markers bound to `parameters` (as character
    // data) and gives the first column of the first row as text, nullopt
    // when there is no row or its value is NULL. A driver that answers
    // SQL_STILL_EXECUTING is asked again.
    Result<std::optional<std::string>> queryText(const std::string &sql,
                                                 const std::vector<std::string> &parameters) const;

    // Runs `sql` with its "?" markers bound to `parameters`.
    Status execute(const std::string &sql, const std::vector<std::string> &parameters) const;

    // Disconnects and frees the connection and the environment; a session
    // that is not connected stays as it is.
    void disconnect();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

} // namespace qp::platform
