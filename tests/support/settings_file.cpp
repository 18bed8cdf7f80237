/*
 * Builds the tests' settings as ordered sections of key and value pairs and writes them out as
 * text. consoleSections() extends what databaseSections() returns, and neither touches the disk;
 * only writeSettingsFile() does.
 */
#include "settings_file.h"

#include <QFile>
#include <stdexcept>

#include "test_database.h"

namespace tivalo::test {

std::vector<SettingsSection> databaseSections(const TestServer& server, const QString& database,
                                              bool withPassword) {
    SettingsSection login{QStringLiteral("dadosbanco"), {{QStringLiteral("login"), server.user}}};
    // Added between the other two so the order is login, senha, porta; without a password, porta
    // follows login directly.
    if (withPassword) login.keys.emplace_back(QStringLiteral("senha"), server.password);
    login.keys.emplace_back(QStringLiteral("porta"), QString::number(server.port));
    return {
        {QStringLiteral("bd"),
         {{QStringLiteral("host"), server.host}, {QStringLiteral("nome"), database}}},
        login,
    };
}

std::vector<SettingsSection> consoleSections(const TestServer& server, const QString& database,
                                             int port, bool withPassword) {
    std::vector<SettingsSection> sections = databaseSections(server, database, withPassword);
    sections.push_back({QStringLiteral("BP"),
                        {{QStringLiteral("line1"), QStringLiteral("Oferta")},
                         {QStringLiteral("line2"), QStringLiteral("Hoje")},
                         {QStringLiteral("timeex"), QStringLiteral("4")}}});
    sections.push_back({QStringLiteral("termlink"),
                        {{QStringLiteral("endereco"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("porta"), QString::number(port)}}});
    return sections;
}

void writeSettingsFile(const QString& path, const std::vector<SettingsSection>& sections,
                       const QString& rest) {
    QString text;
    for (const SettingsSection& section : sections) {
        if (section.keys.empty()) continue;
        text += u'[' + section.name + QStringLiteral("]\n");
        // Nothing is escaped, so a line break in a value would start a new line of the file. A
        // port of 5000 under termlink becomes "porta=5000".
        for (const auto& [key, value] : section.keys) text += key + u'=' + value + u'\n';
    }
    // This follows the last section written, so key lines at its start belong to that section
    // until it opens one of its own.
    text += rest;
    QFile file(path);
    // QFile buffers what it is given; flushing here turns a failure to reach the disk into the
    // exception instead of losing it at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 ||
        !file.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace tivalo::test
