#include "platform/ddx/data_exchange.h"

#include <QLineEdit>
#include <QValidator>

namespace platform {

namespace {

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
                if (!is_field_digit(c)) return Invalid;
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
        refuse(refusal_unsigned());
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
    if (value < min || value > max) refuse(refusal_range(min, max));
    return *this;
}

DataExchange& DataExchange::max_chars(const QString& value, int count) {
    if (failed_) return *this;
    if (!saving()) {
        if (last_field_) limit_text(last_field_, count);
        return *this;
    }
    if (value.size() > count) refuse(refusal_max_chars(count));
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
