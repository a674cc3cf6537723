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
  placeholder: {
    notYet: 'This window is not ready yet.',
  },
  toast: {
    close: 'Close',
  },
};

export type Catalogue = typeof en;
