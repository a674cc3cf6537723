import type { Catalogue } from './en';

export const zh: Catalogue = {
  error: {
    message: '抱歉，出现了错误。',
    notFound: '页面不存在。',
  },
  launcher: {
    logDir: '日志文件夹',
    loading: '加载中…',
    failed: '无法读取日志文件夹：{{message}}',
  },
  placeholder: {
    notYet: '此窗口尚未完成。',
  },
  toast: {
    close: '关闭',
  },
};
