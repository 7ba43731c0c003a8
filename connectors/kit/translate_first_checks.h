// Item checks of readers that translate an item's addresses before its
// duplicate test (the Exchange-style contacts, calendar and task readers):
// the translation runs once an item however often the loop asks for it, and
// the tail of those readers' checks is written once here.
#pragma once

#include "connectors/kit/item_loop.h"

namespace qp::connector {

class TranslateFirstChecks : public ItemChecks {
public:
    void translateAddresses(MessageRecord &record) override;
    // Before each item.
    void nextItem() { translated_ = false; }

protected:
    // The addresses translated, then the duplicate test (reason 1), then the
    // runner's stop request (reason 6); otherwise the item goes on.
    ItemVerdict translatedDuplicateOrStop(MessageRecord &record, const FolderRun &run, bool stopAsked);

private:
    bool translated_ = false;
};

} // namespace qp::connector
