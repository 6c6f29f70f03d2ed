import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@flaticon/flaticon-uicons/css/regular/rounded.css';
import '@flaticon/flaticon-uicons/css/solid/rounded.css';
import '@flaticon/flaticon-uicons/css/bold/rounded.css';
import '@flaticon/flaticon-uicons/css/thin/straight.css';
import '../assets/index.css';
import { App } from './App';
import { installNativeDragGuard } from './nativeDragGuard';

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('The entry document has no #root element.');

installNativeDragGuard(document);

createRoot(rootElement).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
