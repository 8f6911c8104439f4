/*
 * Checks the client conversation against services in the same process that log each conversation's
 * opening, commands and closing. A test registers a factory, links a client by name and then
 * compares the log with the expected order of events. The registry is shared by the whole process,
 * so each test takes its services out again, by scope or by an explicit call.
 */
#include "platform/dde/dde.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

using platform::TDdeClientConv;

namespace {

// A service that writes down what happens to its conversations.
struct Log {
    QStringList events;
    bool take = true;
};

class LoggingConversation : public platform::DdeConversation {
  public:
    explicit LoggingConversation(std::shared_ptr<Log> log) : log_(std::move(log)) {
        log_->events << "open";
    }
    ~LoggingConversation() override { log_->events << "close"; }
    bool execute(const QString& command) override {
        log_->events << command;
        return log_->take;
    }

  private:
    // Shared with the test, so the "close" written by the destructor can still be read once the
    // conversation is gone.
    std::shared_ptr<Log> log_;
};

// Each call of the factory makes a new conversation, but all of them write to the one captured
// log.
platform::DdeServiceFactory logging_service(std::shared_ptr<Log> log) {
    return [log] { return std::make_unique<LoggingConversation>(log); };
}

}  // namespace

TEST(DdeClientConv, ConnectsByNameWithoutRegardToCase) {
    auto log = std::make_shared<Log>();
    platform::ScopedDdeService service("Radio", "Tuning", logging_service(log));
    TDdeClientConv conv;
    EXPECT_EQ(conv.ConnectMode(), TDdeClientConv::ddeAutomatic);
    ASSERT_TRUE(conv.SetLink("RADIO", "tuning"));
    EXPECT_EQ(conv.DdeService(), QString("RADIO"));
    EXPECT_TRUE(conv.ExecuteMacro("[One()]", false));
    EXPECT_TRUE(conv.ExecuteMacro("[Two()]", true));
    conv.CloseLink();
    // With the link closed the command fails in the client, so "[Three()]" is missing from the log
    // below.
    EXPECT_FALSE(conv.ExecuteMacro("[Three()]", false));
    EXPECT_EQ(log->events, (QStringList{"open", "[One()]", "[Two()]", "close"}));
}

TEST(DdeClientConv, NoServiceNoConversation) {
    auto log = std::make_shared<Log>();
    platform::ScopedDdeService service("Radio", "Tuning", logging_service(log));
    struct Case {
        const char* service;
        const char* topic;
    };
    // Both names have to match, so one right half is not enough; the empty pair is turned down
    // before any lookup.
    for (const Case& c : {Case{"Radio", "Other"}, Case{"Other", "Tuning"}, Case{"", ""}}) {
        TDdeClientConv conv;
        EXPECT_FALSE(conv.SetLink(c.service, c.topic)) << c.service << "/" << c.topic;
        EXPECT_FALSE(conv.Connected());
        EXPECT_FALSE(conv.ExecuteMacro("[x()]", false));
    }
    EXPECT_TRUE(log->events.isEmpty());
}

TEST(DdeClientConv, ServiceMayRefuseToConnectOrToTakeARequest) {
    // This factory exists but yields no conversation, a different path through OpenLink from an
    // unknown name.
    platform::ScopedDdeService refusing("Busy", "Busy", [] { return nullptr; });
    TDdeClientConv busy;
    EXPECT_FALSE(busy.SetLink("Busy", "Busy"));

    auto log = std::make_shared<Log>();
    log->take = false;
    platform::ScopedDdeService service("Radio", "Tuning", logging_service(log));
    TDdeClientConv conv;
    ASSERT_TRUE(conv.SetLink("Radio", "Tuning"));
    EXPECT_FALSE(conv.ExecuteMacro("[x()]", false));
}

TEST(DdeClientConv, ManualModeConnectsOnlyOnOpenLinkAndOwnerFreesTheConversation) {
    auto log = std::make_shared<Log>();
    platform::ScopedDdeService service("Radio", "Tuning", logging_service(log));
    auto owner = std::make_unique<QObject>();
    auto* conv = new TDdeClientConv(owner.get());
    conv->SetConnectMode(TDdeClientConv::ddeManual);
    EXPECT_TRUE(conv->SetLink("Radio", "Tuning"));
    EXPECT_FALSE(conv->Connected());
    EXPECT_TRUE(log->events.isEmpty());
    ASSERT_TRUE(conv->OpenLink());
    // Deleting the owner deletes conv as its child, and the client's destructor closes the link;
    // conv must not be used after this.
    owner.reset();
    EXPECT_EQ(log->events, (QStringList{"open", "close"}));
}

TEST(DdeClientConv, ScopedServiceRestoresThePreviousOne) {
    auto first = std::make_shared<Log>();
    auto second = std::make_shared<Log>();
    platform::register_dde_service("Svc", "Top", logging_service(first));
    {
        // The names differ from the registered ones in case alone, so they fold to the same key
        // and cover the first service. At the end of the block conv closes before the first
        // service is put back.
        platform::ScopedDdeService over("SVC", "TOP", logging_service(second));
        TDdeClientConv conv;
        ASSERT_TRUE(conv.SetLink("Svc", "Top"));
        conv.ExecuteMacro("a", false);
    }
    {
        TDdeClientConv conv;
        ASSERT_TRUE(conv.SetLink("Svc", "Top"));
        conv.ExecuteMacro("b", false);
    }
    // The first service was registered without a scope, so it has to be removed by hand or it
    // would remain for later tests.
    platform::unregister_dde_service("svc", "top");
    TDdeClientConv gone;
    EXPECT_FALSE(gone.SetLink("Svc", "Top"));
    EXPECT_EQ(second->events, (QStringList{"open", "a", "close"}));
    EXPECT_EQ(first->events, (QStringList{"open", "b", "close"}));
}
