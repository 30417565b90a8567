// The office tools in the order the sheet shows them; the native side knows the same ids.
export const OFFICE_TOOLS = [
  { id: 'doc2pdf', title: '文档转 PDF', sub: 'Word / WPS / RTF / TXT', badge: 'PDF', tint: '#B23A2C', exts: ['doc', 'docx', 'rtf', 'odt', 'wps', 'txt'], multi: true },
  { id: 'pdf2docx', title: 'PDF 转 Word', sub: '段落保留，能接着改', badge: 'DOC', tint: '#2E5A8E', exts: ['pdf'], multi: true },
  { id: 'pdf2txt', title: 'PDF 转文本', sub: '只取文字，最省事', badge: 'TXT', tint: '#59695C', exts: ['pdf'], multi: true },
  { id: 'pdf2pptx', title: 'PDF 转 PPT', sub: '每页一张幻灯片', badge: 'PPT', tint: '#C7592A', exts: ['pdf'], multi: true },
  { id: 'pdf2img', title: 'PDF 转图片', sub: '每页导出 PNG，2 倍清晰度', badge: 'IMG', tint: '#2A7069', exts: ['pdf'], multi: true },
  { id: 'ocr', title: '扫描件识字', sub: 'PDF / 图片转成可复制的文字', badge: 'OCR', tint: '#6B4C99', exts: ['pdf', 'png', 'jpg', 'jpeg', 'bmp', 'tif', 'tiff'], multi: true },
  { id: 'ocrpdf', title: '扫描件转可搜索 PDF', sub: '原页不动，加一层能选能搜的字', badge: '搜', tint: '#6B4C99', exts: ['pdf', 'png', 'jpg', 'jpeg', 'bmp', 'tif', 'tiff'], multi: true },
  { id: 'merge', title: '合并 PDF', sub: '按选择顺序拼成一份', badge: '\uFF0B', tint: '#94742B', exts: ['pdf'], multi: true },
  { id: 'split', title: '拆分 / 提取页', sub: '填 1-3,5 就只留这几页', badge: '\u2702', tint: '#94742B', exts: ['pdf'], multi: true, range: true },
  { id: 'compress', title: '压缩 PDF', sub: '扫描件通常能小一半以上', badge: '\u2193', tint: '#94742B', exts: ['pdf'], multi: true },
  { id: 'encrypt', title: '给 PDF 加密', sub: '设一个打开密码', badge: '锁', tint: '#94742B', exts: ['pdf'], multi: true, pass: true },
  { id: 'decrypt', title: '去掉 PDF 密码', sub: '知道密码才能解', badge: '开', tint: '#94742B', exts: ['pdf'], multi: true, pass: true },
  { id: 'img2pdf', title: '图片转 PDF', sub: '多张图合成一份', badge: 'IMG', tint: '#2A7069', exts: ['jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp', 'tif', 'tiff'], multi: true },
  { id: 'heic', title: 'HEIC 转 JPG', sub: 'iPhone 照片转成通用格式', badge: 'JPG', tint: '#2A7069', exts: ['heic', 'heif'], multi: true },
];
