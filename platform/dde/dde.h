#pragma once

// The DDE client conversation, for services that live in this process. A
// program registers a service under a service and topic name; a client
// conversation connects to it by those names (compared without regard to
// case) and sends execute requests.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

// The server side of one conversation. It lives from connect to close link.
class DdeConversation {
  public:
    virtual ~DdeConversation() = default;
    // One execute request. True when the request was taken; whether the
    // service could carry it out is not part of the answer.
    virtual bool execute(const QString& command) = 0;
};

// Starts the server side of a new conversation; nullptr refuses to connect.
using DdeServiceFactory = std::function<std::unique_ptr<DdeConversation>()>;

// Registers (or replaces) the service for a service and topic name.
void register_dde_service(const QString& service, const QString& topic, DdeServiceFactory factory);
void unregister_dde_service(const QString& service, const QString& topic);

// Puts a service in place for as long as it lives, then restores what was
// registered under those names before (tests use it to listen in).
class ScopedDdeService {
  public:
    ScopedDdeService(const QString& service, const QString& topic, DdeServiceFactory factory);
    ~ScopedDdeService();
    ScopedDdeService(const ScopedDdeService&) = delete;
    ScopedDdeService& operator=(const ScopedDdeService&) = delete;

  private:
    QString service_;
    QString topic_;
    DdeServiceFactory previous_;
};

class TDdeClientConv : public QObject {
    Q_OBJECT

  public:
    enum TDataMode { ddeAutomatic, ddeManual };
    Q_ENUM(TDataMode)

  private:
    Q_PROPERTY(TDataMode ConnectMode READ ConnectMode WRITE SetConnectMode)
    Q_PROPERTY(QString DdeService READ DdeService)
    Q_PROPERTY(QString DdeTopic READ DdeTopic)

  public:
    explicit TDdeClientConv(QObject* AOwner = nullptr);
    ~TDdeClientConv() override;

    TDataMode ConnectMode() const { return FConnectMode; }
    void SetConnectMode(TDataMode Value) { FConnectMode = Value; }
    QString DdeService() const { return FDdeService; }
    QString DdeTopic() const { return FDdeTopic; }
    bool Connected() const { return FConv != nullptr; }

    // Names the service and topic. In automatic mode it connects at once and
    // answers whether a conversation exists; in manual mode it only stores
    // the names. No program is started to answer.
    bool SetLink(const QString& Service, const QString& Topic);
    bool OpenLink();
    void CloseLink();
    // Sends one command. Fails when there is no conversation or the service
    // does not take the request. The service carries the command out before
    // this returns, so waiting or not makes no difference here.
    bool ExecuteMacro(const QString& Cmd, bool WaitFlg);

  private:
    TDataMode FConnectMode = ddeAutomatic;
    QString FDdeService;
    QString FDdeTopic;
    std::unique_ptr<DdeConversation> FConv;
};

}  // namespace platform
