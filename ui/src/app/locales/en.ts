export const en = {
  error: {
    message: 'Sorry, something went wrong.',
    notFound: 'This page does not exist.',
  },
  launcher: {
    logDir: 'Log folder',
    loading: 'Loading…',
    failed: 'Could not read the log folder: {{message}}',
  },
  search: {
    placeholder: 'Search whatever you want…',
    results: 'Results',
    failures: 'Partial results returned due to service failures.',
  },
  calculator: {
    sum: 'Sum',
    subtract: 'Difference',
    multiply: 'Product',
    divide: 'Divide',
    remainder: 'Remainder',
    expression: 'Expression',
  },
  placeholder: {
    notYet: 'This window is not ready yet.',
  },
  toast: {
    close: 'Close',
  },
};

export type Catalogue = typeof en;
