#pragma once
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "instance_place.h"

namespace nv::shell {

// One program per user and data folder (see instance_place.h for where and why). The first start
// takes the lock in <data folder>/instance and listens on a socket there; a later start finds the
// lock held, asks the running program over the socket to show its window and leaves.
class SingleInstance : public QObject {
public:
    // data_dir: the data folder; nullopt when it cannot be told (then nothing is checked).
    // runtime_dir: where a socket goes when the data folder's path is too long for one.
    SingleInstance(std::optional<std::string> data_dir, std::optional<std::string> runtime_dir,
                   QObject* parent = nullptr);

    struct Outcome {
        enum Kind {
            Run,        // this process is the one that runs (and listens, where it could)
            HandedOver, // a running program showed its window: exit 0
            Stuck,      // a running program holds the data folder but did not answer: exit non-zero
        } kind = Run;
        std::string why;  // Stuck: the words for the user; Run: why nothing is checked, if so
    };
    Outcome hand_over();

    // Called on the window's thread whenever a later start asks.
    std::function<void()> on_show;

private:
    void serve();
    Outcome ask(const instance::Holder& holder);

    std::optional<std::string> m_data_dir;
    std::optional<std::string> m_runtime_dir;
    instance::Lock m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace nv::shell
