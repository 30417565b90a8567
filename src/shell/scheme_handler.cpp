/*
 * Registers the custom URL scheme and serves requests for it from a compiled-in table of
 * brotli-compressed assets. Each asset is matched by its exact path and decoded per request.
 */
#include "scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "assets.h"

namespace nv::assets {
extern const Entry kTable[];
}

namespace nv::shell {

void SchemeHandler::register_scheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not Secure: a secure origin would block ws:// to chat servers off loopback as mixed content.
    scheme.setFlags(QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Any host other than "app", and any method other than GET, is refused.
    if (url.host() != "app" || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QString path = url.path();
    // Both an empty path and "/" are served as /index.html.
    if (path.isEmpty() || path == "/") path = "/index.html";
    const std::string wanted = path.toStdString();
    // A linear scan that stops at the entry whose path is null, which marks the end of the table.
    for (const assets::Entry* e = assets::kTable; e->path; ++e) {
        if (wanted != e->path) continue;
        auto bytes = assets::brotli_decode(e->data, e->size);
        // A decode failure leaves the loop and ends as UrlNotFound, the same answer as a path that
        // is not in the table.
        if (!bytes) break;
        // The buffer is parented to the job, so it is freed together with the job.
        auto* buf = new QBuffer(job);
        buf->setData(QByteArray(bytes->data(), qsizetype(bytes->size())));
        buf->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(assets::content_type(wanted)), buf);
        return;
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

} // namespace nv::shell
