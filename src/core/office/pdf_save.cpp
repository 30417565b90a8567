#include "pdf_save.h"

#include <qpdf/Pl_Flate.hh>

#include "failure.h"
#include "pdf_open.h"
#include "staging.h"
#include "sys_error.h"

namespace nv::office {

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
        Staged staged(target);
        {
            QPDFWriter writer(pdf, staged.temp().c_str());
            writer.setPreserveEncryption(false);
            if (setup) setup(writer);
            writer.write();
        }
        if (check) check(staged.temp());
        staged.commit();
    } catch (const Failure&) {
        throw;
    } catch (const SysError& e) {
        throw Failure(std::string("写不出来：") + e.what());
    } catch (const std::exception& e) {
        throw Failure("写不出来：" + reader_text(e));
    }
}

} // namespace nv::office
