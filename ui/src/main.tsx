import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';

import { initI18n } from './app/i18n';
import { createAppRouter } from './app/router';
import { transportKind } from './lib/bridge/bridge';
import { installConsoleLoggers } from './lib/helpers/loggers';
import './index.css';

// Order matters: the bridge picks its transport (and keeps the loopback token)
// before the router may navigate away from the first address.
transportKind();
initI18n();
installConsoleLoggers();

const root = document.getElementById('root');
if (!root) throw new Error('the page has no #root element');
createRoot(root).render(
  <StrictMode>
    <RouterProvider router={createAppRouter()} />
  </StrictMode>,
);
