#pragma once
#include <QtGlobal>

#include <map>

// What an inverter does with a holding-register value outside the range it
// accepts: refuse the write (exception 03, the register keeps its value), or
// store the nearest value it takes, so that a read-back differs from what
// was written. Registers without a rule take any value.
namespace pvsim {

class WritePolicies {
public:
    enum class Mode { Refuse, Clamp };
    struct Rule {
        qint32 lowest = 0;
        qint32 highest = 0xFFFF;
        Mode mode = Mode::Refuse;
        bool signedWord = false; // the range reads the word as signed 16-bit
    };

    void set(int reg, const Rule &rule) { m_rules[reg] = rule; }
    void clear(int reg) { m_rules.erase(reg); }
    // 0 with value as it is to be stored, or the exception code.
    int apply(int reg, quint16 &value) const;

private:
    std::map<int, Rule> m_rules;
};

} // namespace pvsim
