#include "pdf_save.h"

#include <unistd.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>

#include "failure.h"
#include "pdf_open.h"
#include "staging.h"
#include "sys_error.h"

namespace nv::office {

namespace {

// The writer's output, buffered into the staged file's descriptor so a failing write keeps its
// errno (disk full, read-only) instead of becoming library text that names the staged file.
class FdOut : public Pipeline {
public:
    explicit FdOut(int fd) : Pipeline("output", nullptr), m_fd(fd) { m_buf.reserve(kBuf); }
    void write(unsigned char const* data, size_t len) override
    {
        if (m_buf.size() + len > kBuf) flush();
        if (len >= kBuf) put(reinterpret_cast<const char*>(data), len);
        else m_buf.append(reinterpret_cast<const char*>(data), len);
    }
    // The writer finishes its pipelines more than once on the way: only flush here.
    void finish() override { flush(); }

private:
    static constexpr size_t kBuf = 1 << 20;
    void flush()
    {
        put(m_buf.data(), m_buf.size());
        m_buf.clear();
    }
    void put(const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::write(m_fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw SysError::from_errno();
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    int m_fd;
    std::string m_buf;
};

} // namespace

void protect(QPDFWriter& w, const std::string& password)
{
    w.setR6EncryptionParameters(password.c_str(), password.c_str(), true, true, true, true, true, true, qpdf_r3p_full,
                                true);
}

void save_pdf(QPDF& pdf, const std::string& target, const std::function<void(QPDFWriter&)>& setup,
              const std::function<void(const std::string&)>& check)
{
    static const bool level = [] {
        // Every stream we compress gets zlib's best level.
        Pl_Flate::setCompressionLevel(9);
        return true;
    }();
    (void)level;
    try {
        // Written only through the descriptor of the file we created: nothing done to a name in
        // the folder meanwhile can point the writer at another file.
        OutputFile staged(target);
        {
            FdOut out(staged.fd());
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&out);
            writer.setPreserveEncryption(false);
            if (setup) setup(writer);
            writer.write();
            out.finish();
        }
        if (check) check(staged.path());
        staged.commit();
    } catch (const Failure&) {
        throw;
    } catch (const SysError& e) {
        throw Failure(write_failure(e, target));
    } catch (const std::bad_alloc&) {
        throw Failure("写不出来：内存不够了");
    } catch (const std::exception& e) {
        // What the reader cannot read back out of its input while writing: a damaged stream.
        throw Failure("写不出来：" + reader_text(e));
    }
}

} // namespace nv::office
