#pragma once

// The setup program's failures that carry a message for the user.

#include <QByteArray>
#include <QString>
#include <exception>

namespace tunersetup {

// A failure that carries a message for the user.
class Exception : public std::exception {
  public:
    explicit Exception(QString Message) : FMessage(std::move(Message)), FWhat(FMessage.toUtf8()) {}
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FWhat.constData(); }

  private:
    QString FMessage;
    QByteArray FWhat;
};

// A file that cannot be opened for reading.
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};

// A file that opens but holds no picture that can be read.
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

}  // namespace tunersetup
