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
  search: {
    placeholder: '搜索任何内容…',
    results: '结果',
    failures: '部分服务失败，仅返回部分结果。',
  },
  calculator: {
    sum: '求和',
    subtract: '求差',
    multiply: '乘积',
    divide: '除法',
    remainder: '余数',
    expression: '表达式',
  },
  placeholder: {
    notYet: '此窗口尚未完成。',
  },
  toast: {
    close: '关闭',
  },
};
