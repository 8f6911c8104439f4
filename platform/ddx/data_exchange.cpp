#include "platform/ddx/data_exchange.h"

#include <QLineEdit>
#include <QValidator>
#include <limits>

namespace platform {

namespace {

bool is_blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The edit-time rules of one field. A validator sees only the proposed text
// (the field already holds it while it is checked), so the filter remembers
// the last text the field took, to let an over-long text shrink while
// refusing anything that makes it longer than the limit.
class EditFilter : public QValidator {
  public:
    explicit EditFilter(QLineEdit* field) : QValidator(field), previous_(field->text()) {
        QObject::connect(field, &QLineEdit::textChanged, this,
                         [this](const QString& text) { previous_ = text; });
    }

    int limit = 0;
    bool digits = false;

    State validate(QString& input, int&) const override {
        if (digits) {
            for (QChar c : input)
                if (!is_digit(c)) return Invalid;
        }
        if (limit > 0 && input.size() > limit && input.size() >= previous_.size()) return Invalid;
        return Acceptable;
    }

    static EditFilter* of(QLineEdit* field) {
        if (auto* existing = dynamic_cast<EditFilter*>(const_cast<QValidator*>(field->validator())))
            return existing;
        auto* filter = new EditFilter(field);
        field->setValidator(filter);
        return filter;
    }

  private:
    QString previous_;
};

}  // namespace

std::optional<std::uint32_t> parse_unsigned(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && text[i] == QLatin1Char('+')) ++i;
    const qsizetype first_digit = i;
    std::uint64_t value = 0;
    while (i < n && is_digit(text[i])) {
        value = value * 10 + static_cast<unsigned>(text[i].unicode() - u'0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++i;
    }
    if (i == first_digit) return std::nullopt;  // no digits (also "-1": no sign but "+")
    while (i < n && is_blank(text[i])) ++i;
    if (i != n) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void limit_text(QLineEdit* field, int limit) {
    EditFilter::of(field)->limit = limit;
}

void digits_only(QLineEdit* field) {
    EditFilter::of(field)->digits = true;
}

DataExchange::DataExchange(QWidget* dialog, Direction direction, MessageRequest refusal_box)
    : dialog_(dialog), direction_(direction), refusal_box_(std::move(refusal_box)) {}

DataExchange& DataExchange::text(QLineEdit* field, std::uint32_t& value) {
    if (failed_) return *this;
    last_field_ = field;
    if (!saving()) {
        field->setText(QString::number(value));
        return *this;
    }
    const auto parsed = parse_unsigned(field->text());
    if (!parsed) {
        refuse(QString::fromUtf8(kDdxParseUnsigned));
        return *this;
    }
    value = *parsed;
    return *this;
}

DataExchange& DataExchange::text(QLineEdit* field, QString& value) {
    if (failed_) return *this;
    last_field_ = field;
    if (saving())
        value = field->text();
    else
        field->setText(value);
    return *this;
}

DataExchange& DataExchange::min_max(std::uint32_t value, std::uint32_t min, std::uint32_t max) {
    if (failed_ || !saving()) return *this;
    if (value < min || value > max) refuse(QString::fromUtf8(kDdxRangeUnsigned).arg(min).arg(max));
    return *this;
}

DataExchange& DataExchange::max_chars(const QString& value, int count) {
    if (failed_) return *this;
    if (!saving()) {
        if (last_field_) limit_text(last_field_, count);
        return *this;
    }
    if (value.size() > count) refuse(QString::fromUtf8(kDdxMaxChars).arg(count));
    return *this;
}

void DataExchange::refuse(const QString& text) {
    failed_ = true;
    MessageRequest box = refusal_box_;
    box.text = text;
    prompter().message(dialog_, box);
    // After the box, as the framework did: the user lands on the field to mend.
    if (last_field_) {
        last_field_->setFocus(Qt::OtherFocusReason);
        last_field_->selectAll();
    }
}

}  // namespace platform
