import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@flaticon/flaticon-uicons/css/regular/rounded.css';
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
