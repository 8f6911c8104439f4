#pragma once

// TProgMan: the setup's conversation with Program Manager. It turns group and
// item operations into Program Manager command strings and raises
// EProgManError when the conversation refuses one.

#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <utility>

namespace platform {
class TDdeClientConv;
}

namespace tunersetup::shell {

class EProgManError : public std::runtime_error {
  public:
    explicit EProgManError(const QString& Msg);
    QString Message() const { return FMessage; }

  private:
    QString FMessage;
};

class TProgMan : public QObject {
    Q_OBJECT

  public:
    // Links to service and topic "PROGMAN"; raises EProgManError when no
    // service answers.
    explicit TProgMan(QObject* AOwner = nullptr);
    ~TProgMan() override;

    void CreateGroup(const QString& Group);
    void ShowGroup(const QString& Group);
    void HideGroup(const QString& Group);
    void DeleteGroup(const QString& Group);
    void DeleteItem(const QString& Caption);
    // The command line is also the item's icon path.
    void AddItem(const QString& CmdLine, const QString& Caption);
    // Sends one command without waiting; true when the conversation took it.
    // There is no length limit.
    bool ExecuteCommand(const QString& Command);

  private:
    void SendCommand(const QString& Command, int ArgCount, const QString& ErrorMessage,
                     const QString& Name);

    platform::TDdeClientConv* FDdeConv = nullptr;
};

// Raises the error that making the group would raise, before anything is sent
// or installed, when its name, or an item's command line or caption
// ((command line, caption) pairs), holds what Program Manager's commands
// cannot carry reliably: a line break, a double quote in the group's name or
// a command line, or one in a caption that the commands would not read back
// as written (a quote followed by a comma).
void CheckProgManNames(const QString& Group, const QList<std::pair<QString, QString>>& Items);

}  // namespace tunersetup::shell
