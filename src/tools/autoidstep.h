#pragma once

// One Auto ID step at a time: a step holds the scope while it runs, and a
// click meanwhile starts nothing.
namespace pv {

class AutoIdStepScope {
public:
    explicit AutoIdStepScope(bool &flag) : m_flag(flag), m_owner(!flag) { flag = true; }
    ~AutoIdStepScope()
    {
        if (m_owner)
            m_flag = false;
    }
    AutoIdStepScope(const AutoIdStepScope &) = delete;
    AutoIdStepScope &operator=(const AutoIdStepScope &) = delete;
    bool refused() const { return !m_owner; }

private:
    bool &m_flag;
    bool m_owner;
};

} // namespace pv
