// The set-up the address-book readers' tests share: a job with its work
// folder, a scratch folder, toolkit and connector state, one item record
// (reset before and freed after each test) and a recording writer that the
// file's writer callbacks reach through `installedWriter<Writer>`.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "connectors/qpnet/net_state.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {

// The writer of the running test, for the plain-function writer callbacks.
template <typename Writer>
inline Writer *installedWriter = nullptr;

template <typename Writer>
class AddressBookFixture : public ::testing::Test {
protected:
    void SetUp() override {
        installedWriter<Writer> = &writer_;
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        com_ResetObject(record_.get());
        toolkit_.settings.RecipientLimit = 5000;
    }
    void TearDown() override {
        com_Deallocate_All(record_.get(), job_.workDir().c_str());
        installedWriter<Writer> = nullptr;
    }

    test::EngineJob job_;
    test::TempDir dir_;
    toolkit::ToolkitState toolkit_;
    NetState state_{toolkit_};
    Writer writer_;
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
};

} // namespace qp::qpnet
