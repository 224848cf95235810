// One application object for the whole test program, made before the first
// test and destroyed after the last, so that Qt and the font library tidy up.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class ApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override { m_application = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[10] = "view_test";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace
