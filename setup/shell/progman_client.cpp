#include "setup/shell/progman_client.h"

#include "platform/dde/dde.h"
#include "platform/progman/progman_commands.h"

namespace tunersetup::shell {

namespace {

const QString SProgManService = QStringLiteral("PROGMAN");
const QString SProgManTopic = QStringLiteral("PROGMAN");
const QString SDdeLinkFailed = QStringLiteral("Failed to establish DDE Link");

const QString SCreateGroupCmd = QStringLiteral("[CreateGroup(%s)]");
const QString SShowGroupCmd = QStringLiteral("[ShowGroup(%s, 1)]");
const QString SHideGroupCmd = QStringLiteral("[ShowGroup(%s, 2)]");
const QString SDeleteGroupCmd = QStringLiteral("[DeleteGroup(%s)]");
const QString SDeleteItemCmd = QStringLiteral("[DeleteItem(%s)]");
const QString SAddItemCmd = QStringLiteral("[AddItem(%s, \"%s\", %s)]");

const QString SCreateGroupFailed = QStringLiteral("Could not create group. Group name: ");
const QString SShowGroupFailed = QStringLiteral("Could not show group. Group name: ");
const QString SHideGroupFailed = QStringLiteral("Could not hide group. Group name: ");
const QString SDeleteGroupFailed = QStringLiteral("Could not delete group. Group name: ");
const QString SDeleteItemFailed = QStringLiteral("Could not delete item. Item name: ");
const QString SAddItemFailed = QStringLiteral("Could not add item. Item: ");

// An argument as Program Manager reads it back: quoted when a comma, bracket
// or parenthesis would otherwise end it, or blanks around it would be dropped.
QString ProgManArgument(const QString& Arg) {
    const bool Blanks = !Arg.isEmpty() && (Arg.front().isSpace() || Arg.back().isSpace());
    for (QChar C : Arg) {
        if (C == u',' || C == u'(' || C == u')' || C == u'[' || C == u']') return u'"' + Arg + u'"';
    }
    return Blanks ? u'"' + Arg + u'"' : Arg;
}

// Fills each %s of a template in turn, verbatim (a name may hold % itself).
QString Format(const QString& Template, std::initializer_list<QString> Args) {
    QString Result;
    auto Arg = Args.begin();
    for (qsizetype I = 0; I < Template.size(); ++I) {
        if (Template[I] == u'%' && I + 1 < Template.size() && Template[I + 1] == u's' &&
            Arg != Args.end()) {
            // A slot the template quotes itself takes the name as it is.
            Result += I > 0 && Template[I - 1] == u'"' ? *Arg++ : ProgManArgument(*Arg++);
            ++I;
        } else {
            Result += Template[I];
        }
    }
    return Result;
}

// Program Manager's command language has no escape: a name holding, say,
// ")][DeleteGroup(" would end the command and start another one. A command is
// sent only when it still reads as the one command with the arguments meant.
bool ReadsAsOneCommand(const QString& Command, int ArgCount) {
    const auto Parsed = platform::progman::parse_commands(Command);
    return Parsed && Parsed->size() == 1 && Parsed->front().args.size() == ArgCount;
}

}  // namespace

EProgManError::EProgManError(const QString& Msg)
    : std::runtime_error(Msg.toStdString()), FMessage(Msg) {}

TProgMan::TProgMan(QObject* AOwner) : QObject(AOwner) {
    FDdeConv = new platform::TDdeClientConv(this);
    if (!FDdeConv->SetLink(SProgManService, SProgManTopic)) throw EProgManError(SDdeLinkFailed);
}

TProgMan::~TProgMan() {
    if (FDdeConv) FDdeConv->CloseLink();
}

void TProgMan::SendCommand(const QString& Command, int ArgCount, const QString& ErrorMessage,
                           const QString& Name) {
    if (!ReadsAsOneCommand(Command, ArgCount) || !ExecuteCommand(Command))
        throw EProgManError(ErrorMessage + Name);
}

void TProgMan::CreateGroup(const QString& Group) {
    SendCommand(Format(SCreateGroupCmd, {Group}), 1, SCreateGroupFailed, Group);
    SendCommand(Format(SShowGroupCmd, {Group}), 2, SShowGroupFailed, Group);
}

void TProgMan::ShowGroup(const QString& Group) {
    SendCommand(Format(SShowGroupCmd, {Group}), 2, SShowGroupFailed, Group);
}

void TProgMan::HideGroup(const QString& Group) {
    SendCommand(Format(SHideGroupCmd, {Group}), 2, SHideGroupFailed, Group);
}

void TProgMan::DeleteGroup(const QString& Group) {
    SendCommand(Format(SDeleteGroupCmd, {Group}), 1, SDeleteGroupFailed, Group);
}

void TProgMan::DeleteItem(const QString& Caption) {
    SendCommand(Format(SDeleteItemCmd, {Caption}), 1, SDeleteItemFailed, Caption);
}

void TProgMan::AddItem(const QString& CmdLine, const QString& Caption) {
    SendCommand(Format(SAddItemCmd, {CmdLine, Caption, CmdLine}), 3, SAddItemFailed, Caption);
}

bool TProgMan::ExecuteCommand(const QString& Command) {
    return FDdeConv->ExecuteMacro(Command, false);
}

void CheckProgManNames(const QString& Group, const QList<std::pair<QString, QString>>& Items) {
    auto HasLineBreak = [](const QString& Name) {
        return Name.contains(u'\n') || Name.contains(u'\r');
    };
    auto Unrepresentable = [&](const QString& Name) {
        return Name.contains(u'"') || HasLineBreak(Name);
    };
    // A command the service reads back with exactly these arguments.
    auto ReadsBackAs = [](const QString& Command, const QStringList& Args) {
        const auto Parsed = platform::progman::parse_commands(Command);
        return Parsed && Parsed->size() == 1 && Parsed->front().args == Args;
    };
    if (Unrepresentable(Group)) throw EProgManError(SCreateGroupFailed + Group);
    for (const auto& [CmdLine, Caption] : Items) {
        // A caption goes between the add command's own quotes, where a quote
        // of its own is read as part of it unless a separator follows; the
        // item is made (and found again on uninstall) only when both
        // commands carry the caption as written.
        if (Unrepresentable(CmdLine) || HasLineBreak(Caption) ||
            !ReadsBackAs(Format(SAddItemCmd, {CmdLine, Caption, CmdLine}),
                         {CmdLine, Caption, CmdLine}) ||
            !ReadsBackAs(Format(SDeleteItemCmd, {Caption}), {Caption}))
            throw EProgManError(SAddItemFailed + Caption);
    }
}

}  // namespace tunersetup::shell
